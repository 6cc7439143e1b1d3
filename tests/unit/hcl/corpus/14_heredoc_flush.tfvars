flush = <<-EOT
    indented
      more

    back
    EOT
tabbed = <<-EOT
	  tabbed
    four

      six
  EOT
blank_lines_only = <<-EOT
    a

  EOT
