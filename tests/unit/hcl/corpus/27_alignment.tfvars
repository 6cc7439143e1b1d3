obj = {
  a = 1
  bbbbbbbb = 2
  ccc = [1, 2]
  nested = {
    x = 1
    yyyy = { z = 2 }
  }
  after_nested = 3
  l = [{ q = 1 }]
  m = 4
  "日本" = 16
  über = 6
}
