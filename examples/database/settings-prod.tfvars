instance_class = "db.large"
multi_az       = true
