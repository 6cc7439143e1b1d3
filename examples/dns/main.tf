# The DNS zone of an environment and the record that points at the application.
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

resource "terraform_data" "zone" {
  input = {
    name = "${local.env}.example.internal"
    tags = var.tags
  }
}

resource "terraform_data" "app_record" {
  input = {
    zone   = terraform_data.zone.output.name
    record = "app.${terraform_data.zone.output.name}"
    ttl    = local.env == "prod" ? 300 : 60
  }
}

output "zone" {
  value = terraform_data.zone.output.name
}
