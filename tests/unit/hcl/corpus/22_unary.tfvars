neg = -5
spaced = - 5
double = --5
paren = -(1)
neg_list = [-1, -2.5]
not_true = !true
not_false = !false
neg_string = -"7"
