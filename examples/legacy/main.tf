# The retired queue of the first application version; disabled, kept until its data is archived.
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

resource "terraform_data" "queue" {
  input = {
    name = "${local.env}-legacy-queue"
    tags = var.tags
  }
}
