a = 1
locals {
  b = 2
}
other "x" {
}
