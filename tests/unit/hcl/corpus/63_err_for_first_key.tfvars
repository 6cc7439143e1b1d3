o = { for = 1 }
