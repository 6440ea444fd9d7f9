// The console that @opentelemetry/api's declarations name, in a program
// compiled without Node's or a browser's types.
declare const console: { log(...values: unknown[]): void };
