// The one import point of the command client for the rest of the pages.
export * from "../bindings.client";
