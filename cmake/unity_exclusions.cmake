# Every source shares its target's unity batches, so a file-local name (an anonymous-namespace
# constant, helper, test case struct or PrintTo overload) that a neighbour in the batch also
# defines fails the build as a redefinition. Name such a thing for what it is, or, when it is
# the same fact as the neighbour's, write it once in the area's shared header.

# The probe must fail on its own include, in a file of its own.
set_target_properties(headless_desktop_probe PROPERTIES UNITY_BUILD OFF)
