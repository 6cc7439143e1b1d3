text = <<-EOT
  first line
    second ${"x"}
  EOT
plain = <<EOT
é ü 日本
EOT
