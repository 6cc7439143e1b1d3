a = var.x
b {
}
