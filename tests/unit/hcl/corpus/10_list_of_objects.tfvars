items = [{ name = "one", n = 1 }, { name = "two", n = 22 }]
mixed = [1, { k = 1 }, 2, { k = 2 }]
first_obj = [{ k = "v" }, 1]
nested = [[{ a = 1 }], [{ a = 2 }, { a = 3 }]]
in_obj = { k = [{ a = { b = 1 } }] }
empties = [{}, [], {}]
single = [{}]
