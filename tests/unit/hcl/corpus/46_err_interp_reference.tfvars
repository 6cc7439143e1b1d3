i = "a${var.x}b"
