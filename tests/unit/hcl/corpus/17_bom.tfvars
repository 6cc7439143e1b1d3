a = "after bom"
b = 2
