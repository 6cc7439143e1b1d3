a = 1 + 2
b = !true
c = -(3)
# comment
// comment
/* c */ d = 1
