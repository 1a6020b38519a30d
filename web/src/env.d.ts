/// <reference types="vite/client" />

declare const __KWD_API_BASE__: string;
declare const __KWD_WEB_BASE__: string;

declare module 'virtual:kwd-licenses' {
  const text: string;
  export default text;
}
