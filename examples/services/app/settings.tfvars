image = "registry.example.internal/app:1.42.0"
