-- The probe's types: it declares none (see probe.lua).
return {}
