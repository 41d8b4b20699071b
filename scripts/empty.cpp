// placeholder translation unit for an empty library
