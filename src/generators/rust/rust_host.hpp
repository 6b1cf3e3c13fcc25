// Writers of the host-side Rust files, each appending to one file's text.
#pragma once

#include <string>
#include <string_view>

#include "generators/rust/rust_common.hpp"
#include "ir/ir.hpp"

namespace quill {

// host/host_contracts.rs: the trait a host implements for one host contract.
void write_rust_host_trait(std::string& out, const IrHostContract& contract);
// Use lines of host/interface_factories.rs, written once after the header.
void write_rust_host_interface_factory_uses(std::string& out);
// host/interface_factories.rs: the native and the VM factory of one contract.
// An argument whose type can hold an undeclared enum value or a bool that is
// not 0 or 1 is checked first (see RustEnumChecks).
void write_rust_host_interface_factory(std::string& out, const IrHostContract& contract,
                                       const RustEnumChecks& checks = {});
// The helper that keeps the message of such a refusal, when some function of
// the host contracts of `ir` takes an argument that `checks` covers or returns
// a record whose views the thunk checks before they go out.
void write_rust_host_interface_factory_helpers(std::string& out, const Ir& ir, const RustEnumChecks& checks);
// Use lines, CALL_ARENA_BUF_LEN and ContractError of host/host_callers.rs.
void write_rust_host_callers_prelude(std::string& out);
// host/host_callers.rs: the caller struct of one plug-in contract.
// A result whose type can hold an undeclared enum value or a bool that is not
// 0 or 1 is checked before it is returned (see RustEnumChecks).
void write_rust_host_caller(std::string& out, const IrContract& contract, const RustEnumChecks& checks = {});
// `method_name` defaults to the function's name.
void write_rust_caller_method(std::string& out, const IrFunction& f, std::string_view caller_type,
                              std::string_view method_name = {}, const RustEnumChecks& checks = {});
// The fixed host-side manifest.toml.
std::string_view rust_host_manifest_text();

}  // namespace quill
