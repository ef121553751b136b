# Portable launcher logic sources (owned by the launcher-logic work).
