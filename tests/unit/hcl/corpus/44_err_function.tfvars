f = upper("x")
