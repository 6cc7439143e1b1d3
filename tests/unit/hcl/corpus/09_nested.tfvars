tuple = [1, "two", true, null]
nested_tuples = [[1, 2], [], [3, [4, [5]]]]
empty_list = []
empty_obj = {}
obj = {
  a      = 1
  "b c"  = [1, 2]
  nested = { x = "y", z = { deep = true } }
  empty  = { list = [], obj = {} }
}
deep = { a = { b = { c = { d = [1, { e = "f" }] } } } }
