-- Entry artifact of the example bundle: one plug-in implementing greeter@1.
local greeter = {}

function greeter.greet(name)
    return "hello, " .. name
end

return greeter
