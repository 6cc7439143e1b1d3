f = [
  1,
  merge(
    {})
]
