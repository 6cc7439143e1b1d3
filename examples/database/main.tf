# The application's database.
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

variable "engine" {
  description = "Database engine and version (settings.tfvars)."
  type        = string
}

variable "instance_class" {
  description = "Machine size; production overrides it (settings-prod.tfvars)."
  type        = string
  default     = "db.small"
}

variable "multi_az" {
  type    = bool
  default = false
}

resource "terraform_data" "instance" {
  input = {
    name     = "${local.env}-db"
    engine   = var.engine
    class    = var.instance_class
    multi_az = var.multi_az
    tags     = var.tags
  }
}

output "endpoint" {
  value = "${terraform_data.instance.output.name}.${local.region}.db.example.internal:5432"
}
