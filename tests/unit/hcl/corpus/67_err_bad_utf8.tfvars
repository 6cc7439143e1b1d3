a = "x"
b = ÿ
