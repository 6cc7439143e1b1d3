bad = var.x
fn = upper("a")
