-- The invalid-text round of the every-type run (tests/abi/every_type.md), as
-- tests/abi/cpp/invalid_text.hpp has it: the texts a C++ side sends (four that
-- are not UTF-8, then one that is), each with its invalid sequences replaced
-- by U+FFFD, and the letters that say what a receiver did (F the call failed,
-- B the bytes arrived unchanged, R replaced, X anything else). Loaded from the
-- directory of the file that loads it.
local M = {}
local fffd = "\239\191\189"
M.sent = { "ab\226\130", "a\128b", "a\237\160\128b", "a\192\128b", "n\0l \195\169 \240\159\152\128" }
M.replaced = { "ab" .. fffd, "a" .. fffd .. "b", "a" .. fffd:rep(3) .. "b", "a" .. fffd:rep(2) .. "b", M.sent[5] }

-- The text that asks a C++ side for sent[k] (k from 1).
function M.request(k) return "invalid:" .. (k - 1) end

-- The letter of what arrived of text k: nil for a failed call.
function M.outcome(k, got)
    if got == nil then return "F" end
    if got == M.sent[k] then return "B" end
    if got == M.replaced[k] then return "R" end
    return "X"
end

-- The letters as the number that crosses as a double (base 4).
function M.code(letters)
    local total = 0
    for k = 1, #letters do total = total + (("FBRX"):find(letters:sub(k, k), 1, true) - 1) * 4 ^ (k - 1) end
    return total
end

-- The letters that a receiver of the kind in case `at` (from 1) of the table
-- row in the environment variable must show, or nil without the row.
function M.expected(variable, at)
    local row = os.getenv(variable)
    if row == nil then return nil end
    return row:sub(at, at):rep(#M.sent - 1) .. "B"
end

return M
