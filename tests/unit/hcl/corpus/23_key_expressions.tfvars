paren_string = { ("a") = 1 }
number_key = { 1 = "one", 2.50 = "two" }
bool_key = { (true) = "t" }
template_key = { "k${1}" = 1 }
