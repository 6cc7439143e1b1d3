block "label" {
  x = 1
}
block2 {
}
