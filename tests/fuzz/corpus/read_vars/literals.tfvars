region = "eu-west-1"
count  = 3
ratio  = -1.5e3
on     = true
none   = null
list   = ["a", 1, false, [1, 2], { k = "v" }]
obj = {
  "quoted key" = "x\n\t\"y\" \\ ${"lit"} %%{not}"
  nested       = { deep = [[[]]] }
}
