o = { var.x = 1 }
