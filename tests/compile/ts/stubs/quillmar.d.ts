// The runtime's Deno SDK module as the generated host interface factories
// import it: the runtime object's allocator and the builder that turns a host
// implementation factory and its method thunks into a host contract
// interface.

declare module 'quillmar' {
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

    /** The host contract interface handed to the runtime (opaque here). */
    export interface HostContractInterface {
        readonly __quillmarcHostContractInterfaceBrand: unique symbol;
    }

    export function buildHostContractInterface<T>(spec: HostContractSpec<T>): HostContractInterface;
}
