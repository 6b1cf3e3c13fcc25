"""quillmar_init answers the registrations that the plug-in module (probe.py)
puts in REGISTRATIONS."""
from quillmar_abi import AbiError, AbiErrorCode

REGISTRATIONS = []


def quillmar_abi_version():
    return 1


def quillmar_init(_host, _ctx):
    return REGISTRATIONS, AbiError(code=AbiErrorCode.Ok)
