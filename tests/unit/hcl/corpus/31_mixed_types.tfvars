config = {
  enabled = true
  count   = 3
  name    = "svc"
  tags    = ["a", "b"]
  limits  = { cpu = 0.5, memory = "512Mi" }
  rules   = [{ port = 80, cidrs = ["0.0.0.0/0"] }, { port = 443, cidrs = [] }]
  nothing = null
}
