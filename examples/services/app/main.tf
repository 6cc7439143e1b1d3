# The application: a service with its replicas.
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

variable "image" {
  description = "Container image of the service (settings.tfvars)."
  type        = string
}

variable "replicas" {
  type    = number
  default = 1
}

resource "terraform_data" "service" {
  input = {
    name     = "${local.env}-app"
    image    = var.image
    replicas = var.replicas
    size     = local.size
    tags     = var.tags
  }
}

output "url" {
  value = "https://app.${local.env}.example.internal"
}
