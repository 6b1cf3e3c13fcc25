// The plug-in side of the Rust bindings: the writers of the guest/ files
// and the selection of the contracts a bundle's plug-ins implement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "generators/rust/rust_common.hpp"
#include "ir/ir.hpp"

namespace quill {

// One implemented contract: a block of guest/interfaces.rs and, in init.rs,
// the registration of its interface record.
struct GuestInterfaceEntry {
    const IrContract* contract = nullptr;
    const IrPlugin* plugin = nullptr;  // null without a bundle part
    std::string implements;            // the plug-in's entry that selected `contract`
    std::string stem;                  // S: names S_CONTRACT_ID, S_INTERFACE, S_create_instance
    std::string fn_prefix;             // F: names the wrappers F_fn_abi and the factory
    std::string payload;               // W: the per-instance payload struct
    std::string trait_name;            // T: the contract trait of guest/contracts.rs
    std::string arg_prefix;            // K: prefix of the contract's arg packs in guest/types.rs
    bool is_public = false;            // "pub " with a bundle part, else "pub(crate) "
};

// Without a bundle part: one entry per plug-in contract. With one: per
// plug-in, one entry per contract that an `implements` entry selects by its
// exact "{name}@{major}.{minor}" text, in `implements` order (an entry
// repeated adds nothing). The first entry of a plug-in is named after the
// plug-in alone, a further one after the plug-in and its contract; init
// registers each.
std::vector<GuestInterfaceEntry> guest_interface_entries(const Ir& ir);

// Stem and function prefix of a bundle plug-in name, as identifiers (two
// plug-ins whose names give the same ones are told apart by the caller).
std::string guest_plugin_stem(std::string_view plugin_name);
std::string guest_plugin_fn_prefix(std::string_view plugin_name);

void write_rust_guest_interfaces(std::string& out, const Ir& ir);
void write_rust_instance_glue(std::string& out, std::string_view stem, std::string_view fn_prefix,
                              std::string_view trait_name, std::string_view payload,
                              std::string_view id_const_name);
// An argument whose type can hold an undeclared enum value or a bool that is
// not 0 or 1 is checked before the implementation is called (see
// RustEnumChecks).
void write_rust_guest_abi_wrapper(std::string& out, const IrFunction& f, std::string_view fn_prefix,
                                  std::string_view payload, std::string_view arg_prefix,
                                  std::string_view trait_name, std::string_view method_name,
                                  const RustEnumChecks& checks);
void write_rust_thunk_call(std::string& out, const IrFunction& f, std::string_view arg_prefix,
                           std::string_view method_name);

void write_rust_guest_init(std::string& out, const Ir& ir);
void write_rust_guest_host_callers(std::string& out, const Ir& ir);
void write_rust_guest_peer_callers(std::string& out, const Ir& ir);

}  // namespace quill
