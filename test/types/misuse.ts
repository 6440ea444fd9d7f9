// A program that misuses corvit: it must fail to type-check, with the errors
// that test/js/types.test.js looks for.
import { info } from '../..';

export async function wrong(): Promise<number> {
  await info({ settings: ['multiple'] });
  await info({ techniques: { only: ['HYPERVISOR'] } });
  const r = await info();
  return r.brand;
}
