"""The sampler's settings: reading a settings file with its schedule of
outputs (file), and the rules every value must meet (domain)."""
