tags = {
  environment = "prod"
  cost_centre = "operations"
  backup      = "daily"
}
