"""What a generated guest package gives the Python loader stand-in, by hand
for the probe (probe.py)."""
