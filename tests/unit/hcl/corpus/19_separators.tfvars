colon = { a: 1, "b": 2 }
commas = { a = 1, b = 2, }
trailing_tuple = [1, 2, 3,]
newlines_tuple = [
  1,
  2
]
mixed_sep = {
  a = 1, b = 2
  c = 3
}
