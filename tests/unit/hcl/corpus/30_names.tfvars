a-b = 1
_x = 2
über = 3
B = 4
a_1 = 5
é = 6
