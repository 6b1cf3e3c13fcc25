// Stand-in of the runtime's Deno SDK module, as the generated host interface
// factories import it ('quillmar', mapped here by an import map): the
// runtime's allocator and the builder that turns a host implementation
// factory and its method thunks into a host contract interface. The runtime
// of the tests (testbed.ts) registers what the builder returns.

export interface Runtime {
    alloc(size: number, align?: number): Deno.PointerValue;
    free(ptr: Deno.PointerValue, size: number, align?: number): void;
}

/** One host contract function: reads the arguments, calls the implementation, writes the result. */
export type HostMethod<T> = (impl: T, argsPtr: Deno.PointerValue, outPtr: Deno.PointerValue) => number;

export interface HostContractSpec<T> {
    contractIdLo: number;
    contractIdHi: number;
    major: number;
    minor: number;
    singleton: boolean;
    factory: () => T;
    methods: HostMethod<T>[];
}

/** The host contract interface handed to the runtime. */
export interface HostContractInterface {
    readonly id: bigint;
    readonly major: number;
    readonly minor: number;
    readonly singleton: boolean;
    readonly functionCount: number;
    /** A fresh implementation object (the runtime keeps one for a singleton). */
    newInstance(): unknown;
    /** Calls function `index` of an implementation; returns the ABI status. */
    call(instance: unknown, index: number, argsPtr: Deno.PointerValue, outPtr: Deno.PointerValue): number;
}

export function buildHostContractInterface<T>(spec: HostContractSpec<T>): HostContractInterface {
    for (const word of [spec.contractIdLo, spec.contractIdHi]) {
        if (!Number.isInteger(word) || word < 0 || word > 0xFFFFFFFF) throw new Error(`bad contract id word ${word}`);
    }
    return {
        id: (BigInt(spec.contractIdHi) << 32n) | BigInt(spec.contractIdLo),
        major: spec.major,
        minor: spec.minor,
        singleton: spec.singleton,
        functionCount: spec.methods.length,
        newInstance: () => spec.factory(),
        call: (instance, index, argsPtr, outPtr) => {
            const method = spec.methods[index];
            if (method === undefined) return 6; // FunctionNotAvailable
            return method(instance as T, argsPtr, outPtr);
        },
    };
}
