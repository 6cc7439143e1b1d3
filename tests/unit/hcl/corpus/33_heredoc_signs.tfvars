a = <<EOT
$$
%%
$
%
EOT
