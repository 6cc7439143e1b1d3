a = [var.a, local.b, x]
