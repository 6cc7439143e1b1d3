a = 1
b = "x"
c = {
  k = [1, 2]
}
h = <<EOT
line
EOT
