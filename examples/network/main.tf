# The shared network of an environment: one VPC and a subnet per availability zone.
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

variable "cidr_block" {
  description = "Address range of the VPC (settings.tfvars)."
  type        = string
}

variable "availability_zones" {
  description = "Zones of the region (vars/<region>.tfvars)."
  type        = list(string)
}

resource "terraform_data" "vpc" {
  input = {
    name   = "${local.env}-vpc"
    region = local.region
    cidr   = var.cidr_block
    tags   = merge(var.tags, { owner = local.owner, stack = local.stack })
  }
}

resource "terraform_data" "subnets" {
  input = {
    vpc   = terraform_data.vpc.output.name
    cidrs = [for i, zone in var.availability_zones : { zone = zone, cidr = cidrsubnet(var.cidr_block, 4, i) }]
  }
}

output "vpc_name" {
  value = terraform_data.vpc.output.name
}

output "subnets" {
  value = terraform_data.subnets.output.cidrs
}
