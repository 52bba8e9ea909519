// Types of contract-doc.mjs, for the tests that import it.
export const BEGIN: string
export const END: string
export function contractTables(contract: unknown): string
export function withContractTables(document: string, contract: unknown): string
