dup = { "é" = 1, "é" = 2 }
later_wins = { a = 1, a = 2 }
