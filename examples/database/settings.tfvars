engine = "postgres-16"
