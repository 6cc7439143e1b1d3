# Dashboards and alerts for the application.
# local.env, local.region, local.size, local.owner and local.stack come from stratoweft.tf,
# which `stratoweft generate` (or init) writes; var.* values from stratoweft.auto.tfvars.
terraform {
  required_version = ">= 1.4"

  backend "local" {}
}

variable "tags" {
  description = "Tags of the environment (vars/<env>.tfvars)."
  type        = map(string)
}

resource "terraform_data" "dashboard" {
  input = {
    title = "app (${local.env}, ${local.region})"
    tags  = var.tags
  }
}

resource "terraform_data" "alert" {
  input = {
    name      = "${local.env}-app-errors"
    threshold = local.env == "prod" ? 1 : 10
  }
}

output "dashboard" {
  value = terraform_data.dashboard.output.title
}
