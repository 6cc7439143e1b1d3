b = [1, { c = local.y.z[0] }]
