tags = {
  environment = "dev"
  cost_centre = "engineering"
}
