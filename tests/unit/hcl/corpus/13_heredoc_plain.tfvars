plain = <<EOT
line one
  line two \n stays
EOT
empty = <<EOT
EOT
indented_marker = <<EOT
text
    EOT
after = 1
