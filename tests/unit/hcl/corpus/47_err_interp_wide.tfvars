a = 1
b = "日本${var.x}"
