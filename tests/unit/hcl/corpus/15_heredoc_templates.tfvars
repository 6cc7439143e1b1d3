tmpl = <<EOT
keep $${this} and %%{that}
literal ${"interp"} here
cost $5 and 100%
EOT
flush_tmpl = <<-EOT
    ${"x"} first
      second
    EOT
