"""The summary's report as text and HTML page, and its figures."""
