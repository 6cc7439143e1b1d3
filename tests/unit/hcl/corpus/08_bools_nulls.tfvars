yes = true
no = false
nothing = null
mixed = [true, false, null, "true", 1]
obj = { a = null, bb = true, ccc = false }
